// The baseline for the desktop measurements: a bare GtkWindow holding one
// WebKitWebView that loads a trivial page, sized like the program's main
// window. Like the program's end-to-end build it lets WebKitWebDriver attach
// (WEBKIT_INSPECTOR_SERVER), so both are measured the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><title>bare</title></head>"
    "<body><h1>Hello from a bare web view</h1></body></html>";

static GtkWidget* create_web_view(WebKitAutomationSession* session, gpointer view) {
  (void)session;
  return GTK_WIDGET(view);
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                               gpointer view) {
  (void)context;
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), view);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_automation_allowed(context, TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                 "is-controlled-by-automation", TRUE, NULL);
  g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), view);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);

  gtk_main();
  g_object_unref(context);
  return 0;
}
