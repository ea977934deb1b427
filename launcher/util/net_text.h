#pragma once
// UDP port helpers for the netplay pages, and the launcher's text lookup (English only).
bool launcher_udp_port_available(int port);
int launcher_udp_find_free_port(int start, int span);
int launcher_udp_prepare_guest_bind(char *buf, int size);
int launcher_endpoint_port(const char *endpoint);
int launcher_endpoint_set_port(char *buf, int size, int port);
const char *launcher_i18n_language();
const char *launcher_i18n_text(const char *key);
// Tests watch every label the interface looks up (the headless harness records them); null
// stops watching. Main thread only, like the interface itself.
void launcher_i18n_set_observer(void (*observer)(const char *key));
// The observer set now (nullptr when none).
using LauncherI18nObserver = void (*)(const char *key);
LauncherI18nObserver launcher_i18n_observer();
