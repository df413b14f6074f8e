// The one mark of a name the host may resolve; every other name stays hidden.
#pragma once

#define ZU_EXPORT __attribute__((visibility("default")))
