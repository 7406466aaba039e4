/*
 * Updates the objects under two root nodes each frame and moves nodes between owners. Run shares a
 * root's direct children between its worker thread and the caller, waits for both halves, and then
 * applies the moves that QueueFreeze collected, so the children array is not changed by those
 * moves while two threads walk it. Until CreateLists has run, the root getters return null and
 * queueing does nothing.
 */
#include "engine/scene/NESceneNode.h"

#include "engine/NEDebugOutput.h"
#include "engine/scene/NEModel.h"
#include "platform/NEThread.h"

namespace
{

// The updates of children begin .. end - 1 of the node; inactive objects are passed over.
void UpdateRange(NESceneNode* node, int begin, int end)
{
    NESceneNode* const* children = node->children.data;
    for (int i = begin; i < end; ++i)
    {
        NEObject* object = children[i]->object;
        if (object && object->active) object->Update();
    }
}

} // namespace

// A root's worker thread. It is made suspended and starts with its first release; each frame the
// main thread releases it on the first children of the root and waits until it has finished them.
class NESceneWorker
{
public:
    // Both events reset themselves when a wait passes, so one signal lets one round through. If
    // the thread cannot be made, m_thread stays null and Release reports it.
    explicit NESceneWorker(NESceneNode* root)
        : m_root(root), m_release(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
          m_done(CreateEventA(nullptr, FALSE, FALSE, nullptr))
    {
        m_thread =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Main, this, CREATE_SUSPENDED, nullptr));
    }

    ~NESceneWorker()
    {
        // A thread that was never resumed cannot answer the release, so waiting for it would never
        // return.
        if (m_started)
        {
            // Set before the event, because the worker looks at the flag once it wakes and would
            // otherwise run another round.
            m_quit = true;
            SetEvent(m_release);
            WaitForSingleObject(m_thread, INFINITE);
        }
        if (m_thread) CloseHandle(m_thread);
        CloseHandle(m_release);
        CloseHandle(m_done);
    }

    NESceneWorker(const NESceneWorker&) = delete;
    NESceneWorker& operator=(const NESceneWorker&) = delete;

    // False when there is no thread to release; the caller then does the work itself.
    bool Release(int count)
    {
        if (!m_thread) return false;
        m_count = count;
        if (!m_started)
        {
            ResumeThread(m_thread);
            m_started = true;
        }
        SetEvent(m_release);
        return true;
    }

    // Call it once for each Release that returned true: without a release it blocks for ever, and
    // a skipped wait leaves a signal that ends the next wait too early.
    void WaitDone() { WaitForSingleObject(m_done, INFINITE); }

private:
    static unsigned Main(void* argument)
    {
        NESceneWorker* worker = static_cast<NESceneWorker*>(argument);
        for (;;)
        {
            WaitForSingleObject(worker->m_release, INFINITE);
            if (worker->m_quit) return 0;
            UpdateRange(worker->m_root, 0, worker->m_count);
            SetEvent(worker->m_done);
        }
    }

    NESceneNode* m_root;
    HANDLE m_release;
    HANDLE m_done;
    HANDLE m_thread = nullptr;
    bool m_started = false;
    // Written by the main thread before each release; the release event orders them for the worker.
    int m_count = 0;
    bool m_quit = false;
};

namespace
{

struct RootPair
{
    NESceneNode* active = nullptr;
    NESceneNode* frozen = nullptr;
    CRITICAL_SECTION pendingLock;
};

RootPair* g_roots = nullptr;

NESceneNode* NewRoot()
{
    NESceneNode* root = new NESceneNode();
    // The constructor has already grown both arrays by one; these larger steps serve later growth.
    root->children.growthStep = NESceneNode::kRootChildrenStep;
    root->pending.growthStep = NESceneNode::kRootPendingStep;
    root->thread = new NESceneWorker(root);
    return root;
}

void DumpChildren(const NESceneNode* root)
{
    for (const NESceneNode* child : root->children)
    {
        const NEObject* object = child->object;
        if (!object) continue;
        switch (object->GetType())
        {
            case NEObject::kTypeCamera:
                NEDebugOutput::Write("[x] Camera ID : %i", object->id);
                break;
            case NEObject::kTypeLight:
                NEDebugOutput::Write("[x] Light ID : %i", object->id);
                break;
            case NEObject::kTypeModel:
                NEDebugOutput::Write("[x] Model ID : %i MODEL : %s", object->id,
                                     static_cast<const NEModel*>(object)->MeshName());
                break;
            default:
                break;
        }
    }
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
    delete thread;
}

void NESceneNode::AddChild(NESceneNode* node)
{
    node->owner = this;
    children.Append(node);
}

bool NESceneNode::MoveUnder(NESceneNode* newOwner)
{
    if (!newOwner || Holds(newOwner)) return false;
    // Goes before AddChild, which overwrites the owner pointer needed here. A move to the current
    // owner puts the node at the end of its children.
    if (owner) owner->children.Remove(this);
    newOwner->AddChild(this);
    return true;
}

bool NESceneNode::Holds(const NESceneNode* node) const
{
    // Climbs the owner links from the given node, so the cost is that node's depth, not the size
    // of this branch; null gives false.
    for (; node; node = node->owner)
        if (node == this) return true;
    return false;
}

void NESceneNode::Unlink()
{
    if (!owner)
    {
        for (NESceneNode* child : children) child->owner = nullptr;
        children.count = 0;
        return;
    }
    // AddChild also redirects the child's owner; this node's own array is only read in the loop
    // and emptied afterwards.
    for (NESceneNode* child : children) owner->AddChild(child);
    children.count = 0;
    owner->children.Remove(this);
    owner->pending.Remove(this);
    owner = nullptr;
    object = nullptr;
}

void NESceneNode::UpdateChildren()
{
    UpdateRange(this, 0, children.count);
    ApplyPendingMoves();
}

void NESceneNode::ApplyPendingMoves()
{
    // The list is read without the lock, so queueing must have ended by now. A node queued twice
    // moves once, since its owner is the other root by the second time.
    if (otherRoot)
        for (NESceneNode* node : pending)
        {
            if (node->owner != this) continue;
            // With awakeUntil at 12.0, the node stays at 12.0 seconds and may move at 12.5.
            if (node->object && NEObject::EngineSeconds() <= node->object->awakeUntil) continue;
            node->MoveUnder(otherRoot);
        }
    pending.count = 0;
}

void ObjectUpdateList::CreateLists()
{
    if (g_roots) return;
    g_roots = new RootPair();
    InitializeCriticalSection(&g_roots->pendingLock);
    g_roots->active = NewRoot();
    g_roots->frozen = NewRoot();
    g_roots->active->otherRoot = g_roots->frozen;
}

void ObjectUpdateList::DestroyLists()
{
    if (!g_roots) return;
    delete g_roots->active;
    delete g_roots->frozen;
    DeleteCriticalSection(&g_roots->pendingLock);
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
    // With 5 children the worker gets 0 and 1 and the caller 2 to 4. With fewer than two, or no
    // worker thread, the caller updates them all.
    const int n = root->children.count;
    if (n >= 2 && root->thread && root->thread->Release(n / 2))
    {
        UpdateRange(root, n / 2, n);
        root->thread->WaitDone();
    }
    else
        UpdateRange(root, 0, n);
    // Runs only after both halves, since a move takes nodes out of the array the worker would
    // still be reading.
    root->ApplyPendingMoves();
}

void ObjectUpdateList::RunOnOneThread(NESceneNode* root)
{
    if (!root) return;
    root->UpdateChildren();
}

void ObjectUpdateList::QueueFreeze(NESceneNode* node)
{
    if (!g_roots) return;
    EnterCriticalSection(&g_roots->pendingLock);
    g_roots->active->pending.Append(node);
    LeaveCriticalSection(&g_roots->pendingLock);
}

void ObjectUpdateList::DumpActiveNodes()
{
    if (!g_roots) return;
    NEDebugOutput::Write("[SceneGraph] Active Nodes %i :", g_roots->active->children.Count());
    DumpChildren(g_roots->active);
}

void ObjectUpdateList::DumpFrozenNodes()
{
    if (!g_roots) return;
    NEDebugOutput::Write("[SceneGraph] Freezed Nodes %i :", g_roots->frozen->children.Count());
    DumpChildren(g_roots->frozen);
}
