// ZOR_PACKAGE_EXPORT marks the namespaces of the public API, as in
// `namespace ZOR_PACKAGE_EXPORT zor_package {`: everything declared in such a block is exported
// from the shared library. The library is compiled with -fvisibility=hidden, so what its sources
// declare elsewhere (in src/) stays inside it.
#pragma once

#define ZOR_PACKAGE_EXPORT [[gnu::visibility("default")]]
