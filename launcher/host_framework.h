/*
 * What lctn needs of the host library it enters: the entry point, and the
 * main bundle's information dictionary, which the launcher changes in memory
 * before the host reads it.
 *
 * The host library lives in Frameworks/ beside the launcher's own folder
 * (bin/lctn loads ../Frameworks/libelectron_framework.so from its real
 * location, as the run path $ORIGIN/../Frameworks would find it), so the
 * launcher is installed the same way on every platform: in a folder whose
 * parent holds the host's Frameworks.
 *
 * The dictionary
 * --------------
 * On macOS the main bundle's information dictionary is a Core Foundation
 * dictionary read from the bundle's information file; the launcher sets
 * "LSUIElement" to kCFBooleanTrue in it with CFDictionarySetValue. Here the
 * host library holds the dictionary itself and exports these calls:
 *
 *   bundleInfoOfMainBundle()        the dictionary of the process's main
 *                                   bundle (CFBundleGetInfoDictionary of
 *                                   CFBundleGetMainBundle); null when there
 *                                   is none. It lives as long as the process.
 *   bundleInfoSetBoolean(d, k, v)   sets key k to the boolean v, replacing
 *                                   whatever k held.
 *   bundleInfoSetString(d, k, v)    sets key k to a copy of the string v; a
 *                                   null v removes k.
 *                                   Both answer false, changing nothing, when
 *                                   there is no memory for the key or value,
 *                                   and true otherwise.
 *   bundleInfoBoolean(d, k)         1 or 0 when k holds a boolean, -1 when k
 *                                   is absent or holds a string.
 *   bundleInfoString(d, k)          the string k holds, or null when k is
 *                                   absent or holds a boolean. The text stays
 *                                   valid until k is set again.
 *
 * Keys and string values are UTF-8 and compared byte for byte. A null
 * dictionary or a null key is accepted and does nothing (the getters answer
 * -1 and null). The dictionary is in memory only: nothing is read from or
 * written to disk. It is not synchronised: like the rest of the host's start,
 * it is used from the main thread.
 */
#ifndef LCTN_HOST_FRAMEWORK_H
#define LCTN_HOST_FRAMEWORK_H

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#define LCTN_HOST_EXPORT __attribute__((visibility("default")))

/* The host's command-line mode, the only one it runs: argv[1] is this
 * marker and argv[2] is "--", then what the user typed. */
#define LCTN_COMMAND_MARKER "--lctn-command"
#define LCTN_ARGUMENTS_MARKER "--"

/* Runs the whole application on the calling thread and returns its exit
 * status. argv holds argc strings followed by a null pointer, and must stay
 * valid for the life of the process. */
LCTN_HOST_EXPORT int ElectronMain(int argc, char **argv);

typedef struct BundleInfo BundleInfo;

LCTN_HOST_EXPORT BundleInfo *bundleInfoOfMainBundle(void);
LCTN_HOST_EXPORT bool bundleInfoSetBoolean(BundleInfo *info, const char *key, bool value);
LCTN_HOST_EXPORT bool bundleInfoSetString(BundleInfo *info, const char *key, const char *value);
LCTN_HOST_EXPORT int bundleInfoBoolean(const BundleInfo *info, const char *key);
LCTN_HOST_EXPORT const char *bundleInfoString(const BundleInfo *info, const char *key);

#ifdef __cplusplus
}
#endif

#endif
