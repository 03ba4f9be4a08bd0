// Test helpers: packets written as hex text ("0c000000 04030000"), blanks ignored.
#pragma once

#include "testsupport/CodecTestUtil.h"

using codec_test::Hex;
using codec_test::ToHex;
