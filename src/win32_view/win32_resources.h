#pragma once

// Resource identifiers of maintd.exe, shared by maintd.rc and the code.
#define IDI_APP 1            // the program's icon (first icon: Explorer shows it)
#define IDI_HEALTH_STALE 2   // with an amber badge
#define IDI_HEALTH_FAILED 3  // with a red badge
