// The scene graph: every scene object has one node, and nodes hang under one of two roots. Objects
// under the active root are updated each frame; objects that have not changed for a while move to
// the frozen root and rest there until they are woken.
#pragma once

#include "engine/NEArray.h"

class NEObject;

class NESceneNode
{
public:
    static constexpr int kRootChildrenStep = 1000;
    static constexpr int kRootPendingStep = 200;

    NESceneNode();
    ~NESceneNode(); // unlinks the node
    NESceneNode(const NESceneNode&) = delete;
    NESceneNode& operator=(const NESceneNode&) = delete;

    // Hangs the node under this one.
    void AddChild(NESceneNode* node);
    // With an owner: the node's children move up to the owner, and the node leaves the owner's
    // children and pending list and forgets its owner and object. Without one it only lets go of
    // its children.
    void Unlink();
    // Moves every pending node under the other root, in order, and empties the pending list.
    void ApplyPendingMoves();

    NEArray<NESceneNode*> children{1};
    NEArray<NESceneNode*> pending{1}; // nodes to move to the other root after this frame's updates
    void* thread = nullptr;           // the roots' worker thread
    NEObject* object = nullptr;       // null for the roots
    NESceneNode* owner = nullptr;     // the node whose children hold this one
    NESceneNode* otherRoot = nullptr; // for the active root: the frozen root
};

// The pair of roots, active and frozen.
class ObjectUpdateList
{
public:
    // Makes both roots, the active one pointing at the frozen one.
    static void CreateLists();
    // Destroys both roots.
    static void DestroyLists();
    static NESceneNode* ActiveRoot();
    static NESceneNode* FrozenRoot();
    // The frame's object updates of the root's children, then the moves to the frozen root.
    static void Run(NESceneNode* root);
};
