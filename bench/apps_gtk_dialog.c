/* What a GTK 3 dialog that lists the applications opening PNG pictures does:
 * GIO's listing, then for each application its icon, looked up in the icon
 * theme at 32 px and loaded (drawn at that size). The peer of imageApps's
 * first call in bench/apps.js. Prints one JSON line: the first round of the
 * process, when GIO reads the desktop entries and GTK the theme, then the
 * mean of `calls` more, in milliseconds.
 *
 *   apps_gtk_dialog THEME [calls] */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

#include "apps_listing.h"

struct Round {
  GtkIconTheme *theme;
  unsigned icons;
};

static void loadIcon(GAppInfo *info, void *data) {
  struct Round *round = data;
  GIcon *icon = g_app_info_get_icon(info);
  GtkIconInfo *found = icon != NULL ? gtk_icon_theme_lookup_by_gicon(round->theme, icon, 32, GTK_ICON_LOOKUP_FORCE_SIZE) : NULL;
  if (found == NULL) return;
  GdkPixbuf *picture = gtk_icon_info_load_icon(found, NULL);
  if (picture != NULL) {
    round->icons++;
    g_object_unref(picture);
  }
  g_object_unref(found);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: apps_gtk_dialog THEME [calls]\n");
    return 64;
  }
  const int calls = argc > 2 ? atoi(argv[2]) : 20;
  double start = nowMs();
  struct Round round = {gtk_icon_theme_new(), 0};
  gtk_icon_theme_set_custom_theme(round.theme, argv[1]);
  const unsigned apps = listPngApps(loadIcon, &round);
  const unsigned icons = round.icons;
  const double firstMs = nowMs() - start;
  start = nowMs();
  for (int i = 0; i < calls; i++) listPngApps(loadIcon, &round);
  const double callMs = calls > 0 ? (nowMs() - start) / calls : 0;
  printf("{\"apps\":%u,\"icons\":%u,\"firstMs\":%.3f,\"callMs\":%.3f}\n", apps, icons, firstMs, callMs);
  g_object_unref(round.theme);
  return 0;
}
