#pragma once
// The four cipher objects of the Encrypt page.

#include "crypto/blowfish_engine.h"
#include "crypto/cipher.h"
#include "crypto/des_engine.h"
#if __has_include("crypto/rc6_engine.h")
#include "crypto/rc6_engine.h"
#define VARNOCK_HAVE_RC6 1
#endif
#if __has_include("crypto/twofish_engine.h")
#include "crypto/twofish_engine.h"
#define VARNOCK_HAVE_TWOFISH 1
#endif

namespace varnock {

using TBlowfish = TCipher<BlowfishEngine>;
using TDES = TCipher<DesEngine>;
#ifdef VARNOCK_HAVE_TWOFISH
using TTwofish = TCipher<TwofishEngine>;
#endif
#ifdef VARNOCK_HAVE_RC6
using TRC6 = TCipher<Rc6Engine>;
#endif

}  // namespace varnock
