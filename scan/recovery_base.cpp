#include "scan/recovery_base.h"
