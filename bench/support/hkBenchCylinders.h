// Cylinders on a floor, in our continuous world and, when it is built in, in Bullet on the same data in
// the same run (z up, 1/60 s steps, 10 solver iterations, friction 0.6, restitution 0, every cylinder a
// solid of its outer radius and height; Bullet's a btCylinderShapeZ of the same outer size, its floors a
// btBoxShape and a btBvhTriangleMeshShape over our mesh's arrays).
//
// Landings: 16 cylinders (end centres +-0.45 m, convex radius 0.05 m, disc radius 0.35 m and 1 m, standing
// and lying, 4 m apart) put down at rest or dropped from 1 m onto the box floor (120 x 120 x 2 m) and the
// flat MOPP floor (32 x 32 cells over +-16 m). Printed per engine: milliseconds per step, and over the last
// 100 steps the lowest points' range against the floor, the largest tilt of an axis and the largest drift
// along the floor.
//
// Stack: five of the 0.35 m cylinders stacked on their ends on the box floor; printed per engine:
// milliseconds per step, how far each cylinder moved, how many stayed within 0.25 m.
#pragma once

namespace hkBenchCylinders
{
void runLandings(int steps);
void runStack(int steps);
} // namespace hkBenchCylinders
