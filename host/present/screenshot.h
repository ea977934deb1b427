#pragma once
// Screenshot hand-off: another thread stages a request, the next present on the emulation thread
// reads the finished frame back and writes it as a PNG file.
#include <cstdint>
#include <cstdio>

struct SDL_Renderer;

int present_shot_request(const char *path);
int present_shot_take(char *buffer, int size);
int present_shot_pending();
void present_shot_done(int ok);
unsigned present_shot_seq();
unsigned present_shot_ok();
// Software presenter: serves a pending request from the renderer's current target.
void present_shot_serve_sdl(SDL_Renderer *renderer);
