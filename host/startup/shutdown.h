#pragma once
// The orderly end: host side released and what must survive the process saved, in a fixed
// order. Called at most once per process, once the machine is built.
void shutdown_runtime();
