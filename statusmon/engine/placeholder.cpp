// Keeps the engine library non-empty until its first pieces land.
namespace kovo::smon {
int EngineLinked() { return 1; }
}  // namespace kovo::smon
