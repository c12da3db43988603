#pragma once

#include <vector>

#include "bkup_plan/plan_health.h"
#include "window_logic/main_view.h"

class TBkupPlans;

// Shown in the folder column of the one row of an empty grid.
inline constexpr const char* NoPlansHint = "尚无备份计划，请用 maintctl plan add 添加";

// The plan grid's rows: one per plan, each cell formatted (row number from
// 1, user, planned time "hh:nn", last run "yyyy-mm-dd hh:nn" or "-", the
// result by the plan's health (HealthResultText), the folder), or, when
// plans is null or empty, one row referring to no plan that holds only
// NoPlansHint. health is the report of these plans; without it the plans'
// health of now is taken.
std::vector<TPlanRow> PlanRows(const TBkupPlans* plans, const THealthReport* health = nullptr);
