// Which register functions of registerAllAgents this build has. Each switch names one register function;
// 0 leaves its table writes out, so the tables differ from the complete set in exactly those writes, and
// hkpAgentRegistration::getMissingRegistrations names them. A switch turns to 1 (and its header joins the
// includes of hkpAgentRegistration.cpp) when the agent lands; nothing else changes.
#pragma once

// Wrapping and height-field agents (physics/dispatch/agents/).
#define HK_AGENT_REG_BV 1
#define HK_AGENT_REG_MULTI_SPHERE 1
#define HK_AGENT_REG_HEIGHT_FIELD 1
#define HK_AGENT_REG_TRANSFORM 1
#define HK_AGENT_REG_PHANTOM 1

// Tree and collection agents and the agent3 families over collections.
#define HK_AGENT_REG_BV_TREE 1
#define HK_AGENT_REG_MOPP 1
#define HK_AGENT_REG_BV_TREE_STREAM 1
#define HK_AGENT_REG_BV_TREE_STREAM_MOPP 1
#define HK_AGENT_REG_BV_TREE_AGENT3 1
#define HK_AGENT_REG_SHAPE_COLLECTION 1
#define HK_AGENT_REG_LIST 1
#define HK_AGENT_REG_CONVEX_LIST 1
#define HK_AGENT_REG_CONVEX_LIST_AGENT3 1
#define HK_AGENT_REG_LIST_AGENT3 1
#define HK_AGENT_REG_COLLECTION_COLLECTION_AGENT3 1
#define HK_AGENT_REG_BV_TREE_STREAM_MULTI_RAY 1

// Convex-pair agents and their agent3 families.
#define HK_AGENT_REG_PRED_GSKF 1
#define HK_AGENT_REG_PRED_GSK_AGENT3 1
#define HK_AGENT_REG_PRED_GSK_AGENT3_CYLINDER 1
#define HK_AGENT_REG_BOX_BOX 1
#define HK_AGENT_REG_BOX_BOX_AGENT3 1
#define HK_AGENT_REG_SPHERE_SPHERE 1
#define HK_AGENT_REG_SPHERE_CAPSULE 1
#define HK_AGENT_REG_SPHERE_TRIANGLE 1
#define HK_AGENT_REG_SPHERE_BOX 1
#define HK_AGENT_REG_CAPSULE_CAPSULE 1
#define HK_AGENT_REG_CAPSULE_TRIANGLE 1
#define HK_AGENT_REG_CAPSULE_TRIANGLE_AGENT3 1
#define HK_AGENT_REG_MULTI_SPHERE_TRIANGLE 1
#define HK_AGENT_REG_MULTI_RAY_CONVEX 1
