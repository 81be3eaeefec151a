// Stands first on the include path of the seams check: a platform backend
// or interface that reaches Node-API stops the build here.
#error "Node-API reached below a platform interface"
