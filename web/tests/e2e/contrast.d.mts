export type Rgba = number[];
export function parseColour(text: string): Rgba | null;
export function relativeLuminance(rgb: Rgba): number;
export function contrastRatio(a: Rgba, b: Rgba): number;
export function themeColours(css: string): Map<string, Rgba>;
