/* GTK 3's own answer to which file it shows for an icon: the judge the
 * picture-app tests hold imageApps against.
 *
 *   gtk_icon_probe [--theme NAME] [--size N]
 *     With --theme, a theme object of GTK's own with that theme set; without,
 *     the default theme of the display in DISPLAY, as GTK chose it from its
 *     settings. Prints {"theme": ...} (the theme name GTK's settings hold, or
 *     null with --theme), then answers one query a line from standard input:
 *       entry <desktop file>   the entry's icon, through GIO and
 *                              gtk_icon_theme_lookup_by_gicon, as a dialog
 *                              listing applications shows it
 *       name <icon name>       gtk_icon_theme_lookup_icon
 *     each with one JSON line {"file": path or null, "loads": whether GTK
 *     could draw it}.
 *
 *   gtk_icon_probe --xsettings NAME
 *     Owns the display's XSETTINGS selection and publishes Net/IconThemeName
 *     NAME, as a desktop's settings daemon does; prints {"ready": true} once
 *     the selection is its own, and holds it until standard input closes. */
#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void printJsonString(const char *text) {
  if (text == NULL) {
    fputs("null", stdout);
    return;
  }
  putchar('"');
  for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
    if (*p == '"' || *p == '\\') {
      putchar('\\');
      putchar(*p);
    } else if (*p < 0x20) {
      printf("\\u%04x", *p);
    } else {
      putchar(*p);
    }
  }
  putchar('"');
}

/* Whether the picture can be drawn, decoded by the loader its name asks for:
 * GTK tells a picture's type through the MIME database, which the tests'
 * desktops do not hold. */
static gboolean loads(const char *file) {
  const char *dot = strrchr(file, '.');
  const char *type = dot == NULL ? NULL
                     : g_ascii_strcasecmp(dot, ".png") == 0 ? "png"
                     : g_ascii_strcasecmp(dot, ".xpm") == 0 ? "xpm"
                     : g_ascii_strcasecmp(dot, ".svg") == 0 || g_ascii_strcasecmp(dot, ".svgz") == 0 ? "svg"
                                                                                                     : NULL;
  gchar *bytes = NULL;
  gsize length = 0;
  if (type == NULL || !g_file_get_contents(file, &bytes, &length, NULL)) return FALSE;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type(type, NULL);
  gboolean drawn = FALSE;
  if (loader != NULL) {
    const gboolean written = gdk_pixbuf_loader_write(loader, (const guchar *)bytes, length, NULL);
    drawn = gdk_pixbuf_loader_close(loader, NULL) && written && gdk_pixbuf_loader_get_pixbuf(loader) != NULL;
    g_object_unref(loader);
  }
  g_free(bytes);
  return drawn;
}

/* The file GTK picked, and whether it can be drawn: a file that is not a
 * picture is picked all the same, and shows as nothing. */
static void answerFile(GtkIconInfo *info, int size) {
  (void)size;
  const char *file = info != NULL ? gtk_icon_info_get_filename(info) : NULL;
  fputs("{\"file\":", stdout);
  printJsonString(file);
  printf(",\"loads\":%s}\n", file != NULL && loads(file) ? "true" : "false");
  fflush(stdout);
  if (info != NULL) g_object_unref(info);
}

static GtkIconInfo *lookUpEntry(GtkIconTheme *theme, const char *file, int size) {
  GDesktopAppInfo *entry = g_desktop_app_info_new_from_filename(file);
  if (entry == NULL) return NULL;
  GIcon *icon = g_app_info_get_icon(G_APP_INFO(entry));
  GtkIconInfo *info = icon != NULL ? gtk_icon_theme_lookup_by_gicon(theme, icon, size, 0) : NULL;
  g_object_unref(entry);
  return info;
}

/* The XSETTINGS wire format: byte order, serial, count, then each setting
 * as type, name and last-change serial, a string as its length and bytes,
 * every part padded to four bytes. */
static size_t padded(size_t length) { return (length + 3) & ~(size_t)3; }

static int publishXsettings(const char *themeName) {
  Display *display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "gtk_icon_probe: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  char selectionName[64];
  snprintf(selectionName, sizeof selectionName, "_XSETTINGS_S%d", screen);
  const Atom selection = XInternAtom(display, selectionName, False);
  const Atom settingsAtom = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  const Atom manager = XInternAtom(display, "MANAGER", False);
  const Window root = RootWindow(display, screen);
  const Window window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);

  const char *key = "Net/IconThemeName";
  const size_t keyLength = strlen(key);
  const size_t valueLength = strlen(themeName);
  const size_t size = 12 + 4 + padded(keyLength) + 4 + 4 + padded(valueLength);
  unsigned char *data = calloc(1, size);
  if (data == NULL) return 1;
  const int littleEndian = *(const unsigned char *)&(unsigned short){1} == 1;
  unsigned char *at = data;
  *at = littleEndian ? LSBFirst : MSBFirst;
  at += 4;
  const unsigned int serial = 1, count = 1, lastChange = 0, length = (unsigned int)valueLength;
  memcpy(at, &serial, 4), at += 4;
  memcpy(at, &count, 4), at += 4;
  *at = 1; /* a string */
  const unsigned short nameLength = (unsigned short)keyLength;
  memcpy(at + 2, &nameLength, 2), at += 4;
  memcpy(at, key, keyLength), at += padded(keyLength);
  memcpy(at, &lastChange, 4), at += 4;
  memcpy(at, &length, 4), at += 4;
  memcpy(at, themeName, valueLength);
  XChangeProperty(display, window, settingsAtom, settingsAtom, 8, PropModeReplace, data, (int)size);
  free(data);

  XSetSelectionOwner(display, selection, window, CurrentTime);
  if (XGetSelectionOwner(display, selection) != window) {
    fprintf(stderr, "gtk_icon_probe: another program owns %s\n", selectionName);
    return 1;
  }
  XClientMessageEvent announce = {0};
  announce.type = ClientMessage;
  announce.window = root;
  announce.message_type = manager;
  announce.format = 32;
  announce.data.l[0] = CurrentTime;
  announce.data.l[1] = (long)selection;
  announce.data.l[2] = (long)window;
  XSendEvent(display, root, False, StructureNotifyMask, (XEvent *)&announce);
  XSync(display, False);
  puts("{\"ready\":true}");
  fflush(stdout);

  /* Held until the test lets go; the server answers selection requests
   * itself, so nothing else needs serving. */
  char buffer[256];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  XCloseDisplay(display);
  return 0;
}

int main(int argc, char **argv) {
  const char *themeName = NULL;
  int size = 32;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--xsettings") == 0 && i + 1 < argc) return publishXsettings(argv[i + 1]);
    if (strcmp(argv[i], "--theme") == 0 && i + 1 < argc) {
      themeName = argv[++i];
    } else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      size = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: gtk_icon_probe [--theme NAME] [--size N] | --xsettings NAME\n");
      return 64;
    }
  }

  GtkIconTheme *theme = NULL;
  char *chosen = NULL;
  if (themeName != NULL) {
    theme = gtk_icon_theme_new();
    gtk_icon_theme_set_custom_theme(theme, themeName);
  } else {
    if (!gtk_init_check(&argc, &argv)) {
      fprintf(stderr, "gtk_icon_probe: no display to take GTK's settings from\n");
      return 1;
    }
    theme = g_object_ref(gtk_icon_theme_get_default());
    g_object_get(gtk_settings_get_default(), "gtk-icon-theme-name", &chosen, NULL);
  }
  fputs("{\"theme\":", stdout);
  printJsonString(chosen);
  fputs("}\n", stdout);
  g_free(chosen);
  fflush(stdout);

  char *line = NULL;
  size_t capacity = 0;
  ssize_t got;
  while ((got = getline(&line, &capacity, stdin)) > 0) {
    if (line[got - 1] == '\n') line[--got] = '\0';
    if (strncmp(line, "entry ", 6) == 0) {
      answerFile(lookUpEntry(theme, line + 6, size), size);
    } else if (strncmp(line, "name ", 5) == 0) {
      answerFile(gtk_icon_theme_lookup_icon(theme, line + 5, size, 0), size);
    } else {
      fputs("{\"error\":\"unknown query\"}\n", stdout);
      fflush(stdout);
    }
  }
  free(line);
  g_object_unref(theme);
  return 0;
}
