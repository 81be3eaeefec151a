// Stands first on the include path of the seams check: a platform backend
// that reaches Node's event loop stops the build here (the host's loop is
// player_platform::HostLoop below the interface).
#error "libuv reached below a platform interface"
