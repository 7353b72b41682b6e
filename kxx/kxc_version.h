/* The product version, fixed per build. */
#ifndef KXC_VERSION_H
#define KXC_VERSION_H

#ifndef KXC_VERSION_MAJOR
#error "the build sets KXC_VERSION_MAJOR, _MINOR, _PATCH and _BUILD"
#endif

#endif
