// IntControl(request, p1, p2, p3, p4): numbered engine settings.
#pragma once
#include "dispatch.h"

void fn_intcontrol(CallDesc* c);

// Gives the settings their defaults once per context.
void intcontrol_defaults(EngineContext* ctx);
