// The bundle's one exported symbol: the host finds every plugin through it.
#include <lv2/core/lv2.h>

#include "plugins/lv2/Lv2Plugin.h"

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return Lv2Plugin::descriptor(index);
}
