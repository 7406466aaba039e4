// The scene graph: every scene object has one node, and nodes hang under one of two roots. Objects
// under the active root are updated each frame, half of them on the root's worker thread and the rest
// on the main thread; objects that have not changed for a while move to the frozen root and rest there
// until they are woken.
#pragma once

#include "engine/NEArray.h"

class NEObject;
class NESceneWorker;

class NESceneNode
{
public:
    static constexpr int kRootChildrenStep = 1000;
    static constexpr int kRootPendingStep = 200;

    NESceneNode();
    ~NESceneNode(); // unlinks the node and stops its worker thread
    NESceneNode(const NESceneNode&) = delete;
    NESceneNode& operator=(const NESceneNode&) = delete;

    // Hangs the node under this one.
    void AddChild(NESceneNode* node);
    // Takes the node out of its owner's children (when it has an owner) and hangs it under the new
    // owner; its own children come along. Refused (false, nothing moves) when the new owner is the
    // node itself or hangs below it, which would cut the branch off both roots.
    bool MoveUnder(NESceneNode* newOwner);
    // True when the node is this one or hangs somewhere below it.
    bool Holds(const NESceneNode* node) const;
    // With an owner: the node's children move up to the owner, and the node leaves the owner's
    // children and pending list and forgets its owner and object. Without one it only lets go of
    // its children.
    void Unlink();
    // The update of every active child's object, then the pending moves.
    void UpdateChildren();
    // Moves the pending nodes under the other root, in order, and empties the pending list. A node
    // that has meanwhile left this root (moved under another node, or already moved) or whose object
    // was woken again stays where it is.
    void ApplyPendingMoves();

    NEArray<NESceneNode*> children{1};
    NEArray<NESceneNode*> pending{1}; // nodes to move to the other root after this frame's updates
    NESceneWorker* thread = nullptr;  // the roots' worker thread; owned
    NEObject* object = nullptr;       // null for the roots
    NESceneNode* owner = nullptr;     // the node whose children hold this one
    NESceneNode* otherRoot = nullptr; // for the active root: the frozen root
};

// The pair of roots, active and frozen, and the lock on the active root's pending list.
class ObjectUpdateList
{
public:
    // Makes both roots, the active one pointing at the frozen one, each with its worker thread
    // (suspended until its first frame).
    static void CreateLists();
    // Stops the workers and destroys both roots.
    static void DestroyLists();
    static NESceneNode* ActiveRoot();
    static NESceneNode* FrozenRoot();
    // The frame's object updates of the root's children, then the moves to the other root. With n
    // children, the root's worker updates children 0 .. n/2 - 1 while the calling thread updates the
    // rest; the moves wait for both halves.
    static void Run(NESceneNode* root);
    // The same updates and moves, all on the calling thread.
    static void RunOnOneThread(NESceneNode* root);
    // Puts the node on the active root's pending list; any thread may call it during the updates.
    static void QueueFreeze(NESceneNode* node);
    // The log lines of the scene-graph dumps: the root's child count, then one line per camera,
    // light and model child.
    static void DumpActiveNodes();
    static void DumpFrozenNodes();
};
