#pragma once

#include <vector>

#include "window_logic/main_view.h"

class TBkupPlans;

// The plan grid's rows: one per plan, each cell formatted (row number from
// 1, user, planned time "hh:nn", last run "yyyy-mm-dd hh:nn" or "-", the
// result's name, the folder), or one empty row referring to no plan when
// plans is null or empty.
std::vector<TPlanRow> PlanRows(const TBkupPlans* plans);
