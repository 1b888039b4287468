// zel's entry point.
#include "cmd/root.hpp"

int main(int argc, char** argv) { zel::cmd::Execute(argc, argv); }
