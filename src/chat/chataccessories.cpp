#include "chat/chataccessories.h"

ChatAccessories::ThreadCards &ChatAccessories::threadCards()
{
    static ThreadCards hook;
    return hook;
}

ChatAccessories::JobCards &ChatAccessories::jobCards()
{
    static JobCards hook;
    return hook;
}

ChatAccessories::JobChips &ChatAccessories::jobChips()
{
    static JobChips hook;
    return hook;
}
