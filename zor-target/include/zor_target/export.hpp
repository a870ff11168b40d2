// ZOR_TARGET_EXPORT marks the namespaces of the public API, as in
// `namespace ZOR_TARGET_EXPORT zor_target {`: everything declared in such a block is exported from
// the shared library. The library is compiled with -fvisibility=hidden, so what its sources
// declare elsewhere stays inside it.
#pragma once

#define ZOR_TARGET_EXPORT [[gnu::visibility("default")]]
