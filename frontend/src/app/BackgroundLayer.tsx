export function BackgroundLayer() {
  return (
    <div className="vizazu-gradient-bg" aria-hidden="true">
      <div className="cursor-bloom cursor-bloom-mesh" />
      <div className="cursor-bloom cursor-bloom-core" />
      <div className="cursor-bloom cursor-bloom-tint" />
    </div>
  );
}
