#include "engine/scene/NESceneNode.h"

namespace
{

struct RootPair
{
    NESceneNode* active = nullptr;
    NESceneNode* frozen = nullptr;
};

RootPair* g_roots = nullptr;

NESceneNode* NewRoot()
{
    NESceneNode* root = new NESceneNode();
    root->children.growthStep = NESceneNode::kRootChildrenStep;
    root->pending.growthStep = NESceneNode::kRootPendingStep;
    return root;
}

} // namespace

NESceneNode::NESceneNode()
{
    children.Grow(1);
    pending.Grow(1);
}

NESceneNode::~NESceneNode()
{
    Unlink();
}

void NESceneNode::AddChild(NESceneNode* node)
{
    node->owner = this;
    children.Append(node);
}

void NESceneNode::Unlink()
{
    if (!owner)
    {
        for (NESceneNode* child : children) child->owner = nullptr;
        children.count = 0;
        return;
    }
    for (NESceneNode* child : children) owner->AddChild(child);
    children.count = 0;
    owner->children.Remove(this);
    owner->pending.Remove(this);
    owner = nullptr;
    object = nullptr;
}

void NESceneNode::ApplyPendingMoves()
{
    if (otherRoot)
        for (NESceneNode* node : pending)
        {
            if (node->owner) node->owner->children.Remove(node);
            otherRoot->AddChild(node);
        }
    pending.count = 0;
}

void ObjectUpdateList::CreateLists()
{
    g_roots = new RootPair();
    g_roots->active = NewRoot();
    g_roots->frozen = NewRoot();
    g_roots->active->otherRoot = g_roots->frozen;
    // Each root's worker thread, created suspended and released once per frame, comes with the
    // scene objects it updates.
}

void ObjectUpdateList::DestroyLists()
{
    if (!g_roots) return;
    delete g_roots->active;
    delete g_roots->frozen;
    delete g_roots;
    g_roots = nullptr;
}

NESceneNode* ObjectUpdateList::ActiveRoot()
{
    return g_roots ? g_roots->active : nullptr;
}

NESceneNode* ObjectUpdateList::FrozenRoot()
{
    return g_roots ? g_roots->frozen : nullptr;
}

void ObjectUpdateList::Run(NESceneNode* root)
{
    if (!root) return;
    // The updates of the children's objects (the first half on the root's worker thread, the rest
    // here) come with the scene objects; the moves to the frozen root follow them.
    root->ApplyPendingMoves();
}
