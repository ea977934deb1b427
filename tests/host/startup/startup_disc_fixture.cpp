// The disc tests' image builders (ISO 9660 data tracks, cue sheets), compiled into this test
// executable as well so that start-up can be run against real disc images.
#include "disc/disc_fixture.cpp"
