/* GIO's own listing of the applications that open PNG pictures, with what
 * imageApps asks of each entry except its icon: the peer bench/apps.js
 * measures the export against. Prints one JSON line: the first listing of
 * the process (GIO reads the desktop entries), then the mean of `calls` more
 * (GIO answers from the index it keeps), in milliseconds. */
#include <stdio.h>
#include <stdlib.h>

#include "apps_listing.h"

int main(int argc, char **argv) {
  const int calls = argc > 1 ? atoi(argv[1]) : 20;
  double start = nowMs();
  const unsigned apps = listPngApps(NULL, NULL);
  const double firstMs = nowMs() - start;
  start = nowMs();
  for (int i = 0; i < calls; i++) listPngApps(NULL, NULL);
  const double callMs = calls > 0 ? (nowMs() - start) / calls : 0;
  printf("{\"apps\":%u,\"firstMs\":%.3f,\"callMs\":%.3f}\n", apps, firstMs, callMs);
  return 0;
}
