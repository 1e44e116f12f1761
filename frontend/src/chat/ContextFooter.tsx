import { BrandLogo } from '../app/brand';

export interface ContextFooterProps {
  compact: boolean;
  activeApp: string;
  activeTitle: string;
  clipboardSnippet: string;
  accessibilityGranted: boolean;
  onRequestPermissions(): unknown;
}

export function ContextFooter({
  compact,
  activeApp,
  activeTitle,
  clipboardSnippet,
  accessibilityGranted,
  onRequestPermissions,
}: ContextFooterProps) {
  return (
    <div className="context-footer" role="region" aria-label="Active context">
      {!compact && (
        <div className="context-inline">
          <span className="context-tag" title={activeApp}>
            <span className="context-tag-label">Active app</span>
            <span className="context-tag-value">{activeApp}</span>
          </span>
          <span className="context-tag" title={activeTitle}>
            <span className="context-tag-label">Window title</span>
            <span className="context-tag-value">{activeTitle}</span>
          </span>
          <span className="context-tag context-tag-clipboard" title={clipboardSnippet}>
            <span className="context-tag-label">Clipboard</span>
            <code className="context-tag-value">{clipboardSnippet}</code>
          </span>
          {!accessibilityGranted && (
            <button type="button" className="permission-banner" onClick={() => void onRequestPermissions()}>
              Accessibility needed
            </button>
          )}
        </div>
      )}
      <BrandLogo size="sm" />
    </div>
  );
}
