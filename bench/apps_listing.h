/* What both peers of bench/apps.js do: list the applications that open PNG
 * pictures through GIO, with what imageApps asks of each entry (its ID,
 * file, name and categories), and time it. */
#pragma once

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <time.h>

static inline double nowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

/* Lists the entries once, as imageApps asks GIO, handing each to `each`
 * (when not NULL) with `data`; answers how many there were. */
static inline unsigned listPngApps(void (*each)(GAppInfo *info, void *data), void *data) {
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
      if (each != NULL) each(info, data);
      count++;
    }
    g_object_unref(info);
  }
  g_list_free(all);
  return count;
}
