// Read by the build (preprocessed only): one "OB_PLACE name dir OB_END" per
// applet declaration, the placement table of build/bin and make install.
#define APPLET(name, entry, flags, dir, usage) OB_PLACE name dir OB_END
#include "../core/applets_all.def"
