export const APP_NAME = 'Wrenly';
export const BRAND_EMOJI = '\u{1F344}';
export const APP_VERSION = '0.2.0-beta.1';

export const LOGO_SIZES = { sm: '1.1rem', md: '1.45rem', lg: '2rem' } as const;

export type LogoSize = keyof typeof LOGO_SIZES;

export interface BrandLogoProps {
  size?: LogoSize;
  className?: string;
}

export function BrandLogo({ size = 'md', className }: BrandLogoProps) {
  return (
    <span
      className={className ? `wrenly-logo ${className}` : 'wrenly-logo'}
      aria-hidden="true"
      style={{ fontSize: LOGO_SIZES[size] }}
    >
      {BRAND_EMOJI}
    </span>
  );
}
