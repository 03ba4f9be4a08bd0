// The language zip compiled into the program: "TPDRVCHS.XML" (GBK) and
// "TPDRVCHT.XML" (Big5), generated at build time from settings/lng/texts.txt.
#pragma once

#include <string_view>

// The zip's bytes; valid for the whole run.
std::string_view LngResourceZip();
