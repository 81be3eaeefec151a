// The runtime that lctn's host embeds, as a plain node command: the addon's
// JavaScript suites run on it as they run on the Node that builds the
// project, so that both versions are held to the same tests.
#include <node.h>

int main(int argc, char** argv) { return node::Start(argc, argv); }
