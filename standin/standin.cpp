#include "standin/standin.h"
