// ZOR_PACKAGE_EXPORT marks the namespaces of the public API, as in
// `namespace ZOR_PACKAGE_EXPORT zor_package {`: everything declared in such a block is exported
// from the shared library. The library is compiled with -fvisibility=hidden, so what its sources
// declare elsewhere (in src/) stays inside it, but for the few functions of src/ that the analysis
// and export libraries call too (the loop runner, the error boundary), each marked with it.
#pragma once

#define ZOR_PACKAGE_EXPORT [[gnu::visibility("default")]]
