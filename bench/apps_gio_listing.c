/* GIO's own listing of the applications that open PNG pictures, with what
 * imageApps asks of each entry except its icon: the peer bench/apps.js
 * measures the export against. Prints one JSON line: the first listing of
 * the process (GIO reads the desktop entries), then the mean of `calls` more
 * (GIO answers from the index it keeps), in milliseconds. */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double nowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

static unsigned listOnce(void) {
  unsigned count = 0;
  GAppInfo *fallback = g_app_info_get_default_for_type("image/png", FALSE);
  if (fallback != NULL) g_object_unref(fallback);
  GList *all = g_app_info_get_all_for_type("image/png");
  for (GList *item = all; item != NULL; item = item->next) {
    GAppInfo *info = item->data;
    if (G_IS_DESKTOP_APP_INFO(info)) {
      GDesktopAppInfo *entry = G_DESKTOP_APP_INFO(info);
      volatile const char *seen = g_app_info_get_id(info);
      seen = g_desktop_app_info_get_filename(entry);
      seen = g_app_info_get_name(info);
      seen = g_desktop_app_info_get_categories(entry);
      (void)seen;
      count++;
    }
    g_object_unref(info);
  }
  g_list_free(all);
  return count;
}

int main(int argc, char **argv) {
  const int calls = argc > 1 ? atoi(argv[1]) : 20;
  double start = nowMs();
  const unsigned apps = listOnce();
  const double firstMs = nowMs() - start;
  start = nowMs();
  for (int i = 0; i < calls; i++) listOnce();
  const double callMs = calls > 0 ? (nowMs() - start) / calls : 0;
  printf("{\"apps\":%u,\"firstMs\":%.3f,\"callMs\":%.3f}\n", apps, firstMs, callMs);
  return 0;
}
