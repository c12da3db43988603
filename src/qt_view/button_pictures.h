#pragma once

#include <QIcon>

// Pictures of the flat buttons on the brown title panel, drawn light so
// they read on the dark background (the style's own ones are dark grey).
QIcon RunPlanPicture();  // a play arrow
QIcon RefreshPicture();  // a circular arrow
