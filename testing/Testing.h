// The module Testing: test arrays, data file, lists, measurement run and
// priority switch.
#pragma once

#include "testing/ArrayLists.h"
#include "testing/DataFile.h"
#include "testing/LogFile.h"
#include "testing/MeasurementRun.h"
#include "testing/Priority.h"
#include "testing/Report.h"
#include "testing/TestArrays.h"
