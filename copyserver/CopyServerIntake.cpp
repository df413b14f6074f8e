#include "ZuSnapScaleIOCopyServer.h"
