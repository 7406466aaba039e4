// The scenes of joint limits, motors, the ragdoll cone and pendulums of several bodies, run on our world
// and on Bullet's hinge, slider and cone-twist constraints with the same iteration counts, printed side
// by side with the figures that judge them (against the closed forms: limit angles, motor targets,
// energy).
#pragma once

void printJointScenes();
