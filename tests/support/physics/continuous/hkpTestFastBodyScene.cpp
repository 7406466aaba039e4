/*
 * Sets up scenes where fast bodies fly at a thin wall or a floor, and measures how far they got
 * through. The builders place the targets and fill m_spheres or m_shots; the caller steps the
 * world and calls markPassedShots between steps, which records passes and corner depths that
 * deepestPastWall and countPassed then report. Bodies and shapes added through addBody are owned
 * by the scene and released in its destructor. dropBox stands apart: it makes its own scene, steps
 * it and returns the measurements of one landing.
 */
#include "tests/support/physics/continuous/hkpTestFastBodyScene.h"

#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "tests/support/physics/collide/hkpTestRandom.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"
#include "tests/support/physics/harness/hkpTestMoppTerrain.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <algorithm>
#include <cmath>
#include <memory>

hkpWorldCinfo hkpTestFastBodyScene::worldCinfo(int simulationType, bool wantDeactivation)
{
    hkpWorldCinfo info = sceneWorldCinfo(wantDeactivation);
    info.m_simulationType = hkInt8(simulationType);
    return info;
}

hkpTestFastBodyScene::hkpTestFastBodyScene(int simulationType, bool wantDeactivation)
    : hkpTestBoxWorld(worldCinfo(simulationType, wantDeactivation))
{
}

hkpTestFastBodyScene::hkpTestFastBodyScene(const hkpWorldCinfo& info) : hkpTestBoxWorld(info) {}

hkpTestFastBodyScene::~hkpTestFastBodyScene()
{
    // Runs before the base class is destroyed, so m_world still exists here. A body may already
    // have been taken out of the world, hence the test. Shapes are released after the bodies that
    // use them.
    for (hkpRigidBody* body : m_ownBodies)
    {
        if (body->getWorld()) m_world->removeEntity(body);
        body->removeReference();
    }
    for (hkpShape* shape : m_ownShapes) shape->removeReference();
}

// Takes over the caller's reference to the shape. The shape argument is recorded only for release,
// so info.m_shape must be set as well; pass null when something else owns the shape, as
// m_floorTerrain does for the floor.
hkpRigidBody* hkpTestFastBodyScene::addBody(hkpShape* shape, const hkpRigidBodyCinfo& info)
{
    if (shape) m_ownShapes.push_back(shape);
    hkpRigidBody* body = new hkpRigidBody(info);
    m_world->addEntity(body);
    m_ownBodies.push_back(body);
    return body;
}

hkpRigidBody* hkpTestFastBodyScene::addSphere(hkReal radius, const hkVector4& position,
                                              const hkVector4& velocity, int qualityType, hkReal mass)
{
    hkpShape* shape = new hkpSphereShape(radius);
    hkpRigidBodyCinfo info;
    info.m_shape = shape;
    info.m_position = position;
    info.m_linearVelocity = velocity;
    info.m_mass = mass;
    // Solid sphere, 2/5 m r^2: mass 1 and radius 0.1 give 0.004 about each axis.
    const hkReal inertia = 0.4f * mass * radius * radius;
    info.m_inertiaTensor.setDiagonal(inertia, inertia, inertia);
    info.m_qualityType = hkInt8(qualityType);
    info.m_restitution = 0.0f;
    return addBody(shape, info);
}

hkpRigidBody* hkpTestFastBodyScene::addBoxBody(const hkVector4& halfExtents, const hkVector4& position,
                                               const hkVector4& velocity, int qualityType, hkReal mass)
{
    hkpShape* shape = new hkpBoxShape(halfExtents, 0.0f);
    // A mass of zero or less asks for a fixed box. The info is then made with mass 1 and set back
    // to 0 afterwards, and the quality type passed in is ignored in favour of 0.
    const bool fixed = mass <= 0.0f;
    hkpRigidBodyCinfo info = hkpTestBoxBodyInfo(shape, halfExtents, position, fixed ? 1.0f : mass,
                                                fixed ? hkpMotion::MOTION_FIXED : hkpMotion::MOTION_DYNAMIC);
    if (fixed) info.m_mass = 0.0f;
    info.m_linearVelocity = velocity;
    info.m_qualityType = hkInt8(fixed ? 0 : qualityType);
    info.m_friction = 0.6f;
    info.m_restitution = 0.0f;
    return addBody(shape, info);
}

hkpRigidBody* hkpTestFastBodyScene::addWall(hkReal halfSize, const hkVector4& center)
{
    // The thin side lies along x, so a wall centred at x = 0 has its faces at plus and minus half
    // of WALL_THICKNESS. The body goes into m_wall, replacing the pointer to an earlier wall.
    m_wall = addBoxBody(hkVector4(0.5f * WALL_THICKNESS, halfSize, halfSize), center,
                        hkVector4(0.0f, 0.0f, 0.0f), 0, 0.0f);
    return m_wall;
}

void hkpTestFastBodyScene::buildBullets(int count, hkReal minSpeed, hkReal maxSpeed)
{
    // The smallest square grid that holds the count: 10 bullets give side 4, with the last row
    // partly filled.
    int side = 1;
    while (side * side < count) ++side;
    const hkReal span = 0.5f * hkReal(side - 1);
    // The wall reaches 1 m beyond the grid on each side. For side 4 the span is 1.5, the half size
    // 1.75 and the centre height 1.25, so the wall covers y from -0.5 to 3 while the grid covers
    // 0.5 to 2.
    addWall(0.5f * span + 1.0f, hkVector4(0.0f, 0.5f + 0.5f * span, 0.0f));
    for (int i = 0; i < count; ++i)
    {
        const hkReal y = 0.5f + 0.5f * hkReal(i / side);
        const hkReal z = -0.5f * span + 0.5f * hkReal(i % side);
        // Speeds rise evenly from minSpeed for the first bullet to maxSpeed for the last. A single
        // bullet takes minSpeed, which avoids dividing by zero.
        const hkReal speed =
            count > 1 ? minSpeed + (maxSpeed - minSpeed) * hkReal(i) / hkReal(count - 1) : minSpeed;
        m_spheres.push_back(
            addSphere(BULLET_RADIUS, hkVector4(BULLET_START_X, y, z), hkVector4(speed, 0.0f, 0.0f)));
    }
}

// A sphere counts once its centre is beyond x = 0, the middle of the wall that buildBullets
// places. Only the current positions are read, so a sphere that went through and came back is not
// counted.
int hkpTestFastBodyScene::countTunnelled() const
{
    int n = 0;
    for (const hkpRigidBody* sphere : m_spheres)
        if (sphere->getPosition()(0) > 0.0f) ++n;
    return n;
}

hkUint64 hkpTestFastBodyScene::hashAll() const
{
    // Continues from the base hash over the raw bytes of each owned body's transform and
    // velocities, in the order the bodies were added. Equality therefore means bit for bit: 0.0
    // and -0.0 hash differently.
    hkUint64 h = hashState();
    auto mix = [&h](const void* data, size_t n)
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    for (const hkpRigidBody* body : m_ownBodies)
    {
        const hkpMotion* motion = body->getMotion();
        mix(&motion->getTransform(), sizeof(hkTransform));
        mix(&motion->m_linearVelocity, sizeof(hkVector4));
        mix(&motion->m_angularVelocity, sizeof(hkVector4));
    }
    return h;
}

void hkpTestFastBodyScene::buildShotTargets(hkReal wallThickness)
{
    // Kept for markPassedShots, which measures corner depth from the wall's far face at half this
    // thickness.
    m_wallThickness = wallThickness;
    // The floor: a flat grid of 2 m triangles (z up in its own frame) turned so that its up is +y.
    hkpTestMoppTerrain::Options floor;
    floor.m_cells = 32;
    floor.m_halfSize = MIXED_FLOOR_HALF_SIZE;
    floor.m_amplitude = 0.0f;
    m_floorTerrain.reset(new hkpTestMoppTerrain(floor));
    {
        hkpRigidBodyCinfo info;
        info.m_shape = m_floorTerrain->getShape();
        info.m_motionType = hkpMotion::MOTION_FIXED;
        // A quarter turn of -90 degrees about x carries +z to +y.
        info.m_rotation.setAxisAngle(hkVector4(1.0f, 0.0f, 0.0f), -0.5f * 3.14159265f);
        info.m_friction = 0.6f;
        info.m_restitution = 0.0f;
        // Null, because m_floorTerrain owns the shape; as a member it outlives the release of the
        // floor body in the destructor.
        m_floor = addBody(nullptr, info);
    }
    // The wall stands on the floor: 6 m high and 14 m wide, in front of the wall shots.
    m_wall =
        addBoxBody(hkVector4(0.5f * wallThickness, 0.5f * MIXED_WALL_HEIGHT, MIXED_WALL_HALF_WIDTH),
                   hkVector4(0.0f, 0.5f * MIXED_WALL_HEIGHT, 0.0f), hkVector4(0.0f, 0.0f, 0.0f), 0, 0.0f);
}

// The first half of the shots fly at the wall and the rest at the floor, so a count of 5 gives 2
// and 3. Even indices are spheres, odd ones boxes. Changing the number or order of the random
// draws changes the later shots of a seed.
void hkpTestFastBodyScene::buildMixedShots(int count, unsigned seed, hkReal minSpeed, hkReal maxSpeed)
{
    buildShotTargets(WALL_THICKNESS);

    hkpTestRandom random(seed);
    const int wallShots = count / 2;
    // Grid cells 0.5 m apart, so that no two shots start overlapping.
    const int wallColumns = 24; // along z, 12 m
    const int floorColumns = 16;
    for (int i = 0; i < count; ++i)
    {
        const bool atWall = i < wallShots;
        const int k = atWall ? i : i - wallShots;
        const bool sphere = (i & 1) == 0;
        const hkReal size = random.range(0.05f, 0.1f);
        const hkReal speed = random.range(minSpeed, maxSpeed);
        hkVector4 position, velocity;
        if (atWall)
        {
            // 24 columns run from z = -5.75 to 5.75, centred on the wall, and further rows stack
            // upwards from y = 0.75.
            position.set(-random.range(3.0f, 5.0f), 0.75f + 0.5f * hkReal(k / wallColumns),
                         -5.75f + 0.5f * hkReal(k % wallColumns));
            velocity.set(speed, 0.0f, 0.0f);
        }
        else
        {
            // The floor shots cross x = 0, so they start at z = 10, clear of the wall's side edge.
            // Their sideways speed is at most a tenth of the downward speed, which moves them no
            // more than about 0.6 m over a 6 m fall.
            position.set(-3.75f + 0.5f * hkReal(k % floorColumns), random.range(3.0f, 6.0f),
                         10.0f + 0.5f * hkReal(k / floorColumns));
            const hkReal sideways = random.range(0.0f, 0.1f) * speed;
            const hkReal angle = random.range(0.0f, 6.2831853f);
            velocity.set(sideways * std::cos(angle), -speed, sideways * std::sin(angle));
        }
        hkpRigidBody* body;
        if (sphere)
        {
            body = addSphere(size, position, velocity, QUALITY_BULLET);
        }
        else
        {
            body = addBoxBody(hkVector4(size, size, size), position, velocity, QUALITY_BULLET);
            body->setRotation(random.rotation());
        }
        // The limit is raised first and the velocity set again after it, so that the shot's speed
        // is applied under the new limit and not the one the body was created with.
        body->getMotion()->setMaxLinearVelocity(MIXED_MAX_LINEAR_VELOCITY);
        body->setLinearVelocity(velocity);
        m_shots.push_back(Shot{body, atWall, sphere, speed, false});
    }
}

// Like buildMixedShots, but with spinning plates and rods against the thinner wall. No shot is
// marked as a sphere, so the wall shots all have their corner depth measured.
void hkpTestFastBodyScene::buildThinShots(int count, unsigned seed, hkReal minSpeed, hkReal maxSpeed,
                                          hkReal maxSpin)
{
    buildShotTargets(THIN_WALL_THICKNESS);

    hkpTestRandom random(seed);
    const int wallShots = count / 2;
    // Grid cells 0.8 m apart, wider than the longest rod, so that no two shots start overlapping.
    const hkReal cell = 0.8f;
    const int wallColumns = 17; // along z, 13.6 m
    const int floorColumns = 16;
    for (int i = 0; i < count; ++i)
    {
        const bool atWall = i < wallShots;
        const int k = atWall ? i : i - wallShots;
        const bool plate = (i & 1) == 0;
        const hkReal size = random.range(0.03f, 0.15f);
        const hkReal speed = random.range(minSpeed, maxSpeed);
        hkVector4 position, velocity;
        if (atWall)
        {
            position.set(-random.range(3.0f, 5.0f), 0.6f + cell * hkReal(k / wallColumns),
                         -6.4f + cell * hkReal(k % wallColumns));
            velocity.set(speed, 0.0f, 0.0f);
        }
        else
        {
            position.set(-6.0f + cell * hkReal(k % floorColumns), random.range(3.0f, 6.0f),
                         8.0f + cell * hkReal(k / floorColumns));
            const hkReal sideways = random.range(0.0f, 0.1f) * speed;
            const hkReal angle = random.range(0.0f, 6.2831853f);
            velocity.set(sideways * std::cos(angle), -speed, sideways * std::sin(angle));
        }
        // Half extents: a plate is thin along y and square in x and z, a rod is long along x. The
        // size stays below 0.15, so a rod is shorter than 2 x 2.5 x 0.15 = 0.75 m and fits the 0.8
        // m cell at any rotation.
        const hkVector4 half =
            plate ? hkVector4(size, 0.5f * THIN_PLATE_THICKNESS, size)
                  : hkVector4(2.5f * size, 0.5f * THIN_ROD_THICKNESS, 0.5f * THIN_ROD_THICKNESS);
        hkpRigidBody* body = addBoxBody(half, position, velocity, QUALITY_BULLET);
        body->setRotation(random.rotation());
        hkVector4 spin = random.unitVector();
        // Scales the random unit axis to a spin rate in [0, maxSpin).
        spin.mul4(random.range(0.0f, maxSpin));
        body->setAngularVelocity(spin);
        body->getMotion()->setMaxLinearVelocity(MIXED_MAX_LINEAR_VELOCITY);
        body->setLinearVelocity(velocity);
        m_shots.push_back(Shot{body, atWall, false, speed, false});
    }
}

// The wall is judged at its middle plane x = 0 and the floor at its surface y = 0. A point exactly
// on the plane has not passed.
bool hkpTestFastBodyScene::isPastTarget(const hkVector4& p, bool atWall)
{
    // Beyond the surface within its extent: a shot that flew off past an edge has not passed.
    if (atWall)
        return p(0) > 0.0f && p(1) > 0.0f && p(1) < MIXED_WALL_HEIGHT &&
               hkMath::fabs(p(2)) < MIXED_WALL_HALF_WIDTH;
    return p(1) < 0.0f && hkMath::fabs(p(0)) < MIXED_FLOOR_HALF_SIZE &&
           hkMath::fabs(p(2)) < MIXED_FLOOR_HALF_SIZE;
}

namespace
{
// How far the box body's deepest corner (convex radius included, double precision) lies beyond the
// plane x = farFace, among its corners within the wall's extent; negative when none is.
double cornerPastPlane(const hkpRigidBody* body, double farFace)
{
    const hkpBoxShape* box = static_cast<const hkpBoxShape*>(body->getCollidable()->getShape());
    const hkTransform& t = body->getTransform();
    double deepest = -1e30;
    // The bits of i choose the corner's signs along the box's axes: i = 5 is binary 101, so +x,
    // -y, +z. The radius is added to each half extent, which gives the corner of the box enclosing
    // the rounded shape.
    for (int i = 0; i < 8; ++i)
    {
        double p[3];
        for (int a = 0; a < 3; ++a)
        {
            p[a] = double(t.getTranslation()(a));
            for (int k = 0; k < 3; ++k)
                p[a] += double(t.getRotation().getColumn(k)(a)) * ((i >> k) & 1 ? 1.0 : -1.0) *
                        (double(box->getHalfExtents()(k)) + double(box->getRadius()));
        }
        // Within the wall's extent, on whichever side of it.
        const hkVector4 across(1.0f, hkReal(p[1]), hkReal(p[2]));
        // The x of 1 satisfies the side test, leaving only the height and width tests. A corner
        // still in front of the wall thus takes part and gives a negative depth.
        if (!hkpTestFastBodyScene::isPastTarget(across, true)) continue;
        deepest = std::max(deepest, p[0] - farFace);
    }
    return deepest;
}
} // namespace

// Both results accumulate over calls: m_passed is set and not cleared, and the depth keeps its
// maximum. Call it after each step, or a shot that passes and then leaves the target's extent goes
// unseen.
void hkpTestFastBodyScene::markPassedShots()
{
    for (Shot& shot : m_shots)
    {
        if (isPastTarget(shot.m_body->getPosition(), shot.m_atWall)) shot.m_passed = true;
        // cornerPastPlane casts the shape to a box without checking, so the type is tested here
        // first.
        if (shot.m_atWall && !shot.m_sphere &&
            shot.m_body->getCollidable()->getShape()->getType() == HK_SHAPE_BOX)
            shot.m_deepestPastWall =
                std::max(shot.m_deepestPastWall, cornerPastPlane(shot.m_body, 0.5 * double(m_wallThickness)));
    }
}

// Reports what markPassedShots has recorded so far without looking at the bodies again. Starting
// from 0 means that shots which stayed short of the far face give 0, not a negative depth.
double hkpTestFastBodyScene::deepestPastWall() const
{
    double deepest = 0.0;
    for (const Shot& shot : m_shots) deepest = std::max(deepest, shot.m_deepestPastWall);
    return deepest;
}

// Marks the current positions first, so the latest step is included, then counts each shot that
// has passed at any marking, even if it has since come back.
void hkpTestFastBodyScene::countPassed(int& throughWall, int& throughFloor)
{
    markPassedShots();
    throughWall = throughFloor = 0;
    for (const Shot& shot : m_shots)
        if (shot.m_passed) ++(shot.m_atWall ? throughWall : throughFloor);
}

// Sums the y parts of the rotated half extents for each sign choice. The convex radius is not
// added, which is exact for boxes from addBoxBody, whose radius is 0.
double hkpTestFastBodyScene::lowestCorner(const hkpRigidBody* box, const hkVector4& halfExtents)
{
    const hkTransform& t = box->getTransform();
    double lowest = 1e30;
    for (int i = 0; i < 8; ++i)
    {
        double y = double(t.getTranslation()(1));
        for (int k = 0; k < 3; ++k)
        {
            const double c = (i >> k) & 1 ? double(halfExtents(k)) : -double(halfExtents(k));
            y += double(t.getRotation().getColumn(k)(1)) * c;
        }
        if (y < lowest) lowest = y;
    }
    return lowest;
}

double hkpTestFastBodyScene::angleBetween(const hkQuaternion& a, const hkQuaternion& b)
{
    double dot = 0.0;
    for (int i = 0; i < 4; ++i) dot += double(a(i)) * double(b(i));
    // The dot product of unit quaternions is the cosine of half the angle, so 0.7071 gives 90
    // degrees. The absolute value is taken because q and -q are the same rotation, and the clamp
    // because rounding above 1 would make acos return NaN.
    dot = std::fabs(dot);
    if (dot > 1.0) dot = 1.0;
    return 2.0 * std::acos(dot) * 180.0 / 3.14159265358979323846;
}

hkpTestFastBodyScene::Landing hkpTestFastBodyScene::dropBox(const Drop& drop)
{
    hkpTestFastBodyScene scene(drop.m_simulationType);
    hkpRigidBody* ground = scene.addGround();
    // Both bodies get the drop's restitution, since addBoxBody sets 0.
    ground->setRestitution(drop.m_restitution);
    const hkVector4 half(drop.m_halfSize, drop.m_halfSize, drop.m_halfSize);
    const hkVector4 start(0.3f, drop.m_halfSize + drop.m_height, -0.2f);
    hkpRigidBody* box = scene.addBoxBody(half, start, hkVector4(0.0f, 0.0f, 0.0f), drop.m_qualityType);
    box->setRestitution(drop.m_restitution);
    const hkQuaternion rotation(hkVector4(0.6f, 0.0f, 0.8f), drop.m_tilt);
    box->setRotation(rotation);
    // A tilted box's lowest corner starts at the drop height too.
    const double startLowest = lowestCorner(box, half);
    // Moves the box vertically by what the tilt took away: with half size 0.5 and height 1 the
    // centre starts at 1.5, and if the tilted lowest corner is at 0.7 the box is raised by 0.3. x
    // and z stay as they were, so the drift below is measured from start.
    box->setPosition(hkVector4(start(0), start(1) + hkReal(double(drop.m_height) - startLowest), start(2)));

    // Declared after the scene, so it is destroyed before the world it steps. It stays null for
    // the other simulation types, which use the scene's own step.
    std::unique_ptr<hkpTestMtStepper> stepper;
    if (drop.m_simulationType == hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)
        stepper.reset(new hkpTestMtStepper(scene.m_world, drop.m_threads));
    Landing landing;
    for (int i = 0; i < drop.m_steps; ++i)
    {
        if (stepper)
            stepper->step(kDeltaTime);
        else
            scene.step();
        // Depth below y = 0, sampled after each step; penetration within a step is not seen.
        landing.m_deepest = std::max(landing.m_deepest, -lowestCorner(box, half));
    }
    const hkVector4& end = box->getPosition();
    landing.m_drift = std::hypot(double(end(0)) - double(start(0)), double(end(2)) - double(start(2)));
    landing.m_turned = angleBetween(rotation, box->getRotation());
    // Assumes the box ends flat on a face, with its centre one half size above y = 0. A box
    // balanced on an edge or still in the air shows up as an error here.
    landing.m_restError = std::fabs(double(end(1)) - double(drop.m_halfSize));
    landing.m_speed = double(box->getLinearVelocity().length3());
    return landing;
}
