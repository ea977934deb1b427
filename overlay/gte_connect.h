#pragma once
// The interpreter reaches the geometry engine through its coprocessor-2 table; the machine's
// construction hands the engine over, so the devices never include the interpreter.

// Hands the engine and the precise-vertex hooks to the interpreter.
void gte_connect_interpreter();
