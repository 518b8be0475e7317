export { Label } from "./Label";
export { Badge, type BadgeTone, type BadgeProps } from "./Badge";
export { Separator } from "./Separator";
export { Textarea } from "./Textarea";
export { Input } from "./Input";
export { Switch, type SwitchProps } from "./Switch";
