// The disc image builder of the disc tests, compiled into this folder's test program for the
// launcher's disc verdicts.
#include "disc/disc_fixture.cpp"
