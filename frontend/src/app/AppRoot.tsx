export function AppRoot() {
  return <div className="app-container">Wrenly</div>;
}
