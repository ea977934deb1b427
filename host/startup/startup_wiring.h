#pragma once
// Wires the machine: fills the core's tables of the services above it (devices, overlay loader and
// interpreter hooks, debug server, host frame and netplay, save states) with this build's
// subsystems. Machine construction calls it first; so does every program that builds a machine
// itself (the test and benchmark programs). Calling it again is harmless.
void startup_wire_machine();
