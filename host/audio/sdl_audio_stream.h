#pragma once
// A thin wrapper over the one SDL audio device of the process: every call after open takes the
// device id open returned, which it ignores, and acts on that one device.
#include <cstdint>

struct PsxSdlAudioSpec {
  int32_t rate;
  uint32_t format;  // SDL audio format code; the host uses 0x8010 (signed 16-bit little-endian)
  uint8_t channels;
  uint16_t frames;  // frames per callback (echoed back only)
  int32_t has_callback;
  void (*feed)(void *user, uint8_t *bytes, int length);
  void *user;
};

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec *spec, PsxSdlAudioSpec *obtained);
int psx_sdl_audio_resume(uint32_t device);
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear(uint32_t device);
uint32_t psx_sdl_audio_queued_size(uint32_t device);
int psx_sdl_audio_queue(uint32_t device, const void *bytes, uint32_t length);
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);
// Times the device has asked for sound: a device that stops asking has gone, whatever SDL says.
uint64_t psx_sdl_audio_feed_calls();
// 1 when SDL has stopped the device (its server is gone).
int psx_sdl_audio_stopped(uint32_t device);
