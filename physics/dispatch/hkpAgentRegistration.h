// Fills a dispatcher the way the engine fills it at start-up: the shape-type families, then every agent
// and agent3 family in a fixed order. Every table write overwrites the cells it covers, so the order
// decides which agent serves each pair: general registrations first, specific ones after them.
#pragma once

class hkpCollisionDispatcher;

class hkpAgentRegistration
{
public:
    // Once, before the first body is added.
    static void registerAllAgents(hkpCollisionDispatcher* dispatcher);
    // The sixteen family declarations (alternate type, base type).
    static void registerShapeInheritance(hkpCollisionDispatcher* dispatcher);

    // Register functions of the complete set that this build leaves out (hkpAgentRegistrationRows.h), in
    // registration order, as "Class::function" texts.
    static int getNumMissingRegistrations();
    static const char* getMissingRegistration(int index);

private:
    static void registerBvTreeAgents(hkpCollisionDispatcher* dispatcher);
    static void registerListAgents(hkpCollisionDispatcher* dispatcher);
    static void registerConvexAgents(hkpCollisionDispatcher* dispatcher);
};
