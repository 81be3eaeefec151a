/* The engine benchmark's peer: a bare WebKitGTK web view in a program of
 * its own, with the helper's context and settings and no player. It reads
 * one command a line from standard input and answers each on standard
 * output once done:
 *   load HTML-LENGTH       then HTML-LENGTH bytes: a new view in a window
 *                          loads them under https://org.example.bench/;
 *                          "drawn" once the page posts "drawn"
 *   burst COUNT            the newest page posts COUNT messages; "received"
 *                          once all have arrived
 *   window                 the newest view's X11 window id
 *   press                  a real press and release of the Right key,
 *                          through the X server's XTEST extension, to
 *                          whichever window has the focus; "pressed TIME"
 *                          once the server has it
 *   close                  the newest view goes; "closed"
 * and, unasked, "key TIME" each time a key goes down in the newest page (its
 * own listener posts it). TIME is CLOCK_MONOTONIC in nanoseconds, the clock
 * Node's process.hrtime reads, so the benchmark can time a press against
 * its arrival in either program.
 */
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

/* The four globals below carry all state between commands. windows and views are parallel: entry i
   of each belongs to the same load, so both are appended to together in load and shortened
   together on close. Neither array owns its entries. */
static WebKitWebContext* context;
static GPtrArray* windows;
static GPtrArray* views;
/* expected is the size of the current burst and received counts its messages so far; both are set
   before the burst script is sent. */
static long expected, received;

static const char* script =
    "document.addEventListener('load', (e) => { if (window === top && e.target instanceof HTMLIFrameElement) "
    "requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.bench.postMessage('drawn'))); }, true);"
    "window.addEventListener('keydown', () => window.webkit.messageHandlers.bench.postMessage('key'), true);";

static long long monotonic(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static void message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  (void)manager; (void)data;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  if (strcmp(text, "drawn") == 0) {
    puts("drawn");
  } else if (strcmp(text, "key") == 0) {
    printf("key %lld\n", monotonic());
  } else if (++received == expected) {
    puts("received");
  }
  fflush(stdout);
  g_free(text);
}

static void load(const char* html) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_in_world(content, "bench", "bench world");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(message), NULL);
  WebKitUserScript* user = webkit_user_script_new_for_world(script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "bench world", NULL, NULL);
  webkit_user_content_manager_add_script(content, user);
  webkit_user_script_unref(user);
  // The settings the helper gives a player's view.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_media_playback_allows_inline(settings, TRUE);
  webkit_settings_set_enable_tabs_to_links(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, "website-policies", policies, NULL));
  g_object_unref(settings);
  g_object_unref(policies);
  g_object_unref(content);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  gtk_widget_set_size_request(view, 640, 480);
  gtk_fixed_put(GTK_FIXED(fixed), view, 0, 0);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "https://org.example.bench/");
  g_ptr_array_add(windows, window);
  g_ptr_array_add(views, view);
}

static gboolean command(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition; (void)data;
  gchar* line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (strncmp(line, "load ", 5) == 0) {
    gsize length = (gsize)strtoul(line + 5, NULL, 10), got = 0;
    gchar* html = g_malloc(length + 1);
    g_io_channel_read_chars(channel, html, length, &got, NULL);
    html[got] = '\0';
    load(html);
    g_free(html);
  } else if (strncmp(line, "burst ", 6) == 0 && views->len > 0) {
    expected = strtol(line + 6, NULL, 10);
    received = 0;
    char* source = g_strdup_printf("for (let i = 0; i < %ld; i++) window.webkit.messageHandlers.bench.postMessage('next'); 0", expected);
    webkit_web_view_evaluate_javascript(g_ptr_array_index(views, views->len - 1), source, -1, "bench world", NULL, NULL, NULL, NULL);
    g_free(source);
  } else if (strcmp(line, "window\n") == 0 && windows->len > 0) {
    GdkWindow* native = gtk_widget_get_window(g_ptr_array_index(windows, windows->len - 1));
    printf("%lu\n", native != NULL ? (unsigned long)gdk_x11_window_get_xid(native) : 0ul);
    fflush(stdout);
  } else if (strcmp(line, "press\n") == 0) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const KeyCode right = XKeysymToKeycode(display, XK_Right);
    XTestFakeKeyEvent(display, right, True, CurrentTime);
    XTestFakeKeyEvent(display, right, False, CurrentTime);
    // Once the server answers a round trip it has taken the press.
    XSync(display, False);
    printf("pressed %lld\n", monotonic());
    fflush(stdout);
  } else if (strcmp(line, "close\n") == 0 && views->len > 0) {
    gtk_widget_destroy(g_ptr_array_index(windows, windows->len - 1));
    g_ptr_array_remove_index(windows, windows->len - 1);
    g_ptr_array_remove_index(views, views->len - 1);
    puts("closed");
    fflush(stdout);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(&argc, &argv)) return 3;
  context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  windows = g_ptr_array_new();
  views = g_ptr_array_new();
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, command, NULL);
  puts("ready");
  fflush(stdout);
  gtk_main();
  return 0;
}
