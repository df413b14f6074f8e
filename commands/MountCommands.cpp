#include "ZuSnapScaleIOCopyCommand.h"
