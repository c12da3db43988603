#pragma once

#include <QIcon>

#include "bkup_plan/plan_health.h"

// The program's icon for an overall health state: the plain icon while
// nothing calls for attention, with a badge for stale (amber) or failed
// (red) plans.
QIcon HealthIcon(THealthState overall);
