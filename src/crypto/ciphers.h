#pragma once
// The four cipher objects of the Encrypt page.

#include "crypto/blowfish_engine.h"
#include "crypto/cipher.h"
#include "crypto/des_engine.h"
#if __has_include("crypto/rc6_engine.h")
#include "crypto/rc6_engine.h"
#define VARNOCK_HAVE_RC6 1
#endif
#include "crypto/twofish_engine.h"

namespace varnock {

using TBlowfish = TCipher<BlowfishEngine>;
using TDES = TCipher<DesEngine>;
using TTwofish = TCipher<TwofishEngine>;
#ifdef VARNOCK_HAVE_RC6
using TRC6 = TCipher<Rc6Engine>;
#endif

}  // namespace varnock
