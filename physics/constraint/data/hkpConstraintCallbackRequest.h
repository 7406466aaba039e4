// The bits of a constraint record's callbackRequest.
#pragma once

namespace hkpConstraintCallbackRequest
{
enum
{
    CALLBACK_REQUEST_CONTACT_POINT = 1,  // the contact-point callback runs before the Jacobians are built
    CALLBACK_REQUEST_SETUP_CALLBACK = 2, // bridge and pulley runs, soft-contact and viscous modifiers
    CALLBACK_REQUEST_BUILD_JACOBIAN = 4  // the data's buildJacobianCallback runs before building
};
} // namespace hkpConstraintCallbackRequest
