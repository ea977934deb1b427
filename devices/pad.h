#pragma once
// The controller behind serial port 0: one pad, on console port 1 (port number 0 here).
// Setters and queries taking a port act only on port 0; other ports read as empty.
#include "core/cpu_context.h"

void sio_set_pad_connected(int port, int connected);
void sio_connect_pad(int port);
void sio_set_pad_config_capable(int port, int capable);
void sio_set_pad_state(u16 buttons);
void sio_set_pad_state_slot(int port, u16 buttons);
void sio_set_pad_analog(int port, int analog, u8 lx, u8 ly, u8 rx, u8 ry);
void sio_set_pad_sticks(int port, u8 lx, u8 ly, u8 rx, u8 ry);
void sio_request_pad_type(int port, int analog);
u16 sio_get_pad_buttons();
u16 sio_get_pad_buttons_slot(int port);
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port);
void sio_get_pad_sticks(int port, u8 out[4]);
u8 sio_get_pad_rumble(int port, u8 *small_motor, u8 *large_motor);
void sio_set_legacy_cfg(int flag);
int sio_get_legacy_cfg();

// Multitap adapters are not emulated: these do nothing and read as absent.
void sio_set_multitap(int on);
void sio_set_multitap_port(int port);
int sio_get_multitap();
int sio_get_multitap_port();
int sio_pad_on_multitap(int port);
void sio_set_multitap_analog(int flag);
int sio_get_multitap_analog();

// The state a netplay session starts from.
void sio_netplay_canonicalize_session_pads();

// Protocol entry, called by the port for every byte while the controller is active.
void pad_process_byte(u8 byte);
