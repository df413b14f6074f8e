#pragma once

#include "CMScaleIOStorageAPI.h"
#include "CMStorageServerScaleIO.h"
